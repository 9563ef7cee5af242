#pragma once

#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>

// GnuTLS is opened at its first use rather than linked: linking it would make every start-up
// load it and the eight libraries it brings, although only --web-config uses it (TLS, and the
// passwords' remembered successes). The functions of it that are used:
struct GnutlsApi {
  decltype(&::gnutls_bye) bye = nullptr;
  decltype(&::gnutls_certificate_allocate_credentials) certificate_allocate_credentials = nullptr;
  decltype(&::gnutls_certificate_free_credentials) certificate_free_credentials = nullptr;
  decltype(&::gnutls_certificate_get_peers) certificate_get_peers = nullptr;
  decltype(&::gnutls_certificate_server_set_request) certificate_server_set_request = nullptr;
  decltype(&::gnutls_certificate_set_verify_function) certificate_set_verify_function = nullptr;
  decltype(&::gnutls_certificate_set_x509_key_mem2) certificate_set_x509_key_mem2 = nullptr;
  decltype(&::gnutls_certificate_set_x509_system_trust) certificate_set_x509_system_trust = nullptr;
  decltype(&::gnutls_certificate_set_x509_trust_mem) certificate_set_x509_trust_mem = nullptr;
  decltype(&::gnutls_certificate_verify_peers) certificate_verify_peers = nullptr;
  decltype(&::gnutls_credentials_set) credentials_set = nullptr;
  decltype(&::gnutls_deinit) deinit = nullptr;
  decltype(&::gnutls_error_is_fatal) error_is_fatal = nullptr;
  decltype(&::gnutls_global_init) global_init = nullptr;
  decltype(&::gnutls_handshake) handshake = nullptr;
  decltype(&::gnutls_handshake_set_timeout) handshake_set_timeout = nullptr;
  decltype(&::gnutls_hash_fast) hash_fast = nullptr;
  decltype(&::gnutls_init) init = nullptr;
  decltype(&::gnutls_memset) memset = nullptr;
  decltype(&::gnutls_priority_deinit) priority_deinit = nullptr;
  decltype(&::gnutls_priority_init) priority_init = nullptr;
  decltype(&::gnutls_priority_set) priority_set = nullptr;
  decltype(&::gnutls_record_check_pending) record_check_pending = nullptr;
  decltype(&::gnutls_record_get_direction) record_get_direction = nullptr;
  decltype(&::gnutls_record_recv) record_recv = nullptr;
  decltype(&::gnutls_record_send) record_send = nullptr;
  decltype(&::gnutls_session_get_ptr) session_get_ptr = nullptr;
  decltype(&::gnutls_session_set_ptr) session_set_ptr = nullptr;
  decltype(&::gnutls_strerror) strerror = nullptr;
  decltype(&::gnutls_transport_set_int2) transport_set_int2 = nullptr;
  decltype(&::gnutls_x509_crt_deinit) x509_crt_deinit = nullptr;
  decltype(&::gnutls_x509_crt_get_subject_alt_name) x509_crt_get_subject_alt_name = nullptr;
  decltype(&::gnutls_x509_crt_import) x509_crt_import = nullptr;
  decltype(&::gnutls_x509_crt_init) x509_crt_init = nullptr;
};

// GnuTLS opened and initialised once; nullptr when it cannot be (not installed, or a function
// missing).
const GnutlsApi* gnutlsApi();
