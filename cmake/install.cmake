# What `cmake --install` puts where, for each layout.
#
# folder: a self-contained folder (cmake --install build --prefix DIR): the program, its example
# calibration (never over one already there), a desktop entry that points into the folder, and
# the icon.
#
# system: the system's folders (the Debian package: DESTDIR, prefix /usr): the program on the
# PATH, the example its users' cfg.ini is seeded from, the desktop entry and AppStream metadata
# under the desktop id, the icon in the hicolor theme (the SVG and the PNGs drawn from it), the
# manual, the README and the udev example. The copyright and the changelog are the packaging's
# own.

if(KALORIX_LAYOUT STREQUAL "system")
  include(GNUInstallDirs)
  set(kalorix_docdir ${CMAKE_INSTALL_DATAROOTDIR}/doc/kalorix)

  install(TARGETS kalorix RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${PROJECT_SOURCE_DIR}/examples/cfg.ini
          DESTINATION ${CMAKE_INSTALL_DATADIR}/kalorix)
  install(FILES ${PROJECT_SOURCE_DIR}/data/org.kalorix.Kalorix.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${PROJECT_SOURCE_DIR}/data/kalorix.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
  foreach(size IN LISTS KALORIX_ICON_SIZES)
    install(FILES ${KALORIX_ICON_DIR}/hicolor/${size}x${size}/apps/kalorix.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
  endforeach()
  install(FILES ${PROJECT_SOURCE_DIR}/data/org.kalorix.Kalorix.metainfo.xml
          DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
  install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${kalorix_docdir})
  install(FILES ${PROJECT_SOURCE_DIR}/examples/70-kalorix.rules
          DESTINATION ${kalorix_docdir}/examples)

  # The manual, written in scdoc, made at build time.
  find_program(KALORIX_SCDOC scdoc REQUIRED)
  set(kalorix_man ${PROJECT_BINARY_DIR}/kalorix.1)
  add_custom_command(OUTPUT ${kalorix_man}
    COMMAND sh -c "'${KALORIX_SCDOC}' <'${PROJECT_SOURCE_DIR}/doc/kalorix.1.scd' >'${kalorix_man}'"
    DEPENDS ${PROJECT_SOURCE_DIR}/doc/kalorix.1.scd
    COMMENT "Writing the manual kalorix.1"
    VERBATIM)
  add_custom_target(kalorix_manual ALL DEPENDS ${kalorix_man})
  install(FILES ${kalorix_man} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
elseif(KALORIX_LAYOUT STREQUAL "folder")
  install(TARGETS kalorix RUNTIME DESTINATION .)
  install(FILES ${PROJECT_SOURCE_DIR}/data/kalorix.svg DESTINATION .)
  install(CODE "
    set(dir \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
    if(NOT EXISTS \"\${dir}/cfg.ini\")
      file(COPY \"${PROJECT_SOURCE_DIR}/examples/cfg.ini\" DESTINATION \"\${dir}\")
      message(STATUS \"Installing: \${dir}/cfg.ini\")
    else()
      message(STATUS \"Keeping: \${dir}/cfg.ini\")
    endif()
    file(REAL_PATH \"\${CMAKE_INSTALL_PREFIX}\" prefix)
    set(KALORIX_EXEC \"\\\"\${prefix}/kalorix\\\"\")
    set(KALORIX_ICON \"\${prefix}/kalorix.svg\")
    configure_file(\"${PROJECT_SOURCE_DIR}/data/kalorix.desktop.in\" \"\${dir}/kalorix.desktop\" @ONLY)
    message(STATUS \"Installing: \${dir}/kalorix.desktop\")
  ")
else()
  message(FATAL_ERROR "KALORIX_LAYOUT is ${KALORIX_LAYOUT}: folder or system")
endif()
