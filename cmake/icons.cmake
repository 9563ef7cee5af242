# The program's icon as PNGs in the hicolor theme's usual sizes, drawn from data/kalorix.svg at
# build time: the SVG stays the one source, and a PNG needs no image plugin to be shown.
# kalorix_icons() adds the rules to the calling folder (the target that embeds them must be
# there); the files go to icons/hicolor/NxN/apps/kalorix.png in the build folder, as installed.
set(KALORIX_ICON_SIZES 16 22 24 32 48 64 128 256)
set(KALORIX_ICON_DIR ${PROJECT_BINARY_DIR}/icons)

function(kalorix_icons out)
  find_program(KALORIX_RSVG_CONVERT rsvg-convert REQUIRED)
  set(svg ${PROJECT_SOURCE_DIR}/data/kalorix.svg)
  set(files)
  foreach(size IN LISTS KALORIX_ICON_SIZES)
    set(png ${KALORIX_ICON_DIR}/hicolor/${size}x${size}/apps/kalorix.png)
    add_custom_command(OUTPUT ${png}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${KALORIX_ICON_DIR}/hicolor/${size}x${size}/apps
      COMMAND ${KALORIX_RSVG_CONVERT} --width=${size} --height=${size} --output=${png} ${svg}
      DEPENDS ${svg}
      COMMENT "Drawing the ${size}x${size} icon"
      VERBATIM)
    list(APPEND files ${png})
  endforeach()
  set(${out} ${files} PARENT_SCOPE)
endfunction()
