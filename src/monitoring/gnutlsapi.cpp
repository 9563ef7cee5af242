/*
 * Fills a table of GnuTLS function pointers from the shared library and runs the library's global
 * initialisation before handing the table out. Callers reach GnuTLS through the returned pointer
 * and have to test it for null first.
 */
#include "monitoring/gnutlsapi.h"

#include "base/runtimelibrary.h"

// The static local is initialised by the first call, and the language makes concurrent first
// callers wait for it. A failure is remembered too: later calls return the same null without
// trying again.
const GnutlsApi* gnutlsApi() {
  // The library's own start-up (its random generator, the system's settings) once, here rather
  // than in a constructor that every start would run.
  static const GnutlsApi* const ready = []() -> const GnutlsApi* {
    const GnutlsApi* api = runtimeLibrary<GnutlsApi>("libgnutls.so.30", [](RuntimeSymbols& lib,
                                                                           GnutlsApi& api) {
      // The compiler does not check that a string names the same function as its field, whose type
      // comes from the GnuTLS header. A new function needs both a field in GnutlsApi and a line
      // here.
      lib.take(api.bye, "gnutls_bye");
      lib.take(api.certificate_allocate_credentials, "gnutls_certificate_allocate_credentials");
      lib.take(api.certificate_free_credentials, "gnutls_certificate_free_credentials");
      lib.take(api.certificate_get_peers, "gnutls_certificate_get_peers");
      lib.take(api.certificate_server_set_request, "gnutls_certificate_server_set_request");
      lib.take(api.certificate_set_verify_function, "gnutls_certificate_set_verify_function");
      lib.take(api.certificate_set_x509_key_mem2, "gnutls_certificate_set_x509_key_mem2");
      lib.take(api.certificate_set_x509_system_trust, "gnutls_certificate_set_x509_system_trust");
      lib.take(api.certificate_set_x509_trust_mem, "gnutls_certificate_set_x509_trust_mem");
      lib.take(api.certificate_verify_peers, "gnutls_certificate_verify_peers");
      lib.take(api.credentials_set, "gnutls_credentials_set");
      lib.take(api.deinit, "gnutls_deinit");
      lib.take(api.error_is_fatal, "gnutls_error_is_fatal");
      lib.take(api.global_init, "gnutls_global_init");
      lib.take(api.handshake, "gnutls_handshake");
      lib.take(api.handshake_set_timeout, "gnutls_handshake_set_timeout");
      lib.take(api.hash_fast, "gnutls_hash_fast");
      lib.take(api.init, "gnutls_init");
      lib.take(api.memset, "gnutls_memset");
      lib.take(api.priority_deinit, "gnutls_priority_deinit");
      lib.take(api.priority_init, "gnutls_priority_init");
      lib.take(api.priority_set, "gnutls_priority_set");
      lib.take(api.record_check_pending, "gnutls_record_check_pending");
      lib.take(api.record_get_direction, "gnutls_record_get_direction");
      lib.take(api.record_recv, "gnutls_record_recv");
      lib.take(api.record_send, "gnutls_record_send");
      lib.take(api.session_get_ptr, "gnutls_session_get_ptr");
      lib.take(api.session_set_ptr, "gnutls_session_set_ptr");
      lib.take(api.strerror, "gnutls_strerror");
      lib.take(api.transport_set_int2, "gnutls_transport_set_int2");
      lib.take(api.x509_crt_deinit, "gnutls_x509_crt_deinit");
      lib.take(api.x509_crt_get_subject_alt_name, "gnutls_x509_crt_get_subject_alt_name");
      lib.take(api.x509_crt_import, "gnutls_x509_crt_import");
      lib.take(api.x509_crt_init, "gnutls_x509_crt_init");
    });
    // The null test has to come first, since global_init is itself called through the table.
    // GnuTLS reports errors as negative numbers, so a failed initialisation gives callers the same
    // null as a library that could not be loaded.
    return api != nullptr && api->global_init() >= 0 ? api : nullptr;
  }();
  return ready;
}
