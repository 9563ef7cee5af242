#pragma once

#include <mosquitto.h>

// libmosquitto is opened at its first use rather than linked: linking it would make every
// start-up load it and OpenSSL's two libraries, although only --mqtt uses it. The functions of
// it that are used:
struct MosquittoApi {
  decltype(&::mosquitto_connect) connect = nullptr;
  decltype(&::mosquitto_connect_callback_set) connect_callback_set = nullptr;
  decltype(&::mosquitto_destroy) destroy = nullptr;
  decltype(&::mosquitto_disconnect) disconnect = nullptr;
  decltype(&::mosquitto_int_option) int_option = nullptr;
  decltype(&::mosquitto_lib_init) lib_init = nullptr;
  decltype(&::mosquitto_loop) loop = nullptr;
  decltype(&::mosquitto_message_callback_set) message_callback_set = nullptr;
  decltype(&::mosquitto_new) new_ = nullptr;
  decltype(&::mosquitto_publish) publish = nullptr;
  decltype(&::mosquitto_publish_callback_set) publish_callback_set = nullptr;
  decltype(&::mosquitto_socket) socket = nullptr;
  decltype(&::mosquitto_strerror) strerror = nullptr;
  decltype(&::mosquitto_subscribe) subscribe = nullptr;
  decltype(&::mosquitto_tls_set) tls_set = nullptr;
  decltype(&::mosquitto_username_pw_set) username_pw_set = nullptr;
  decltype(&::mosquitto_validate_utf8) validate_utf8 = nullptr;
  decltype(&::mosquitto_want_write) want_write = nullptr;
  decltype(&::mosquitto_will_set) will_set = nullptr;
};

// libmosquitto opened once; nullptr when it cannot be (not installed, or a function missing).
// Its lib_init is the client thread's, before its first connection.
const MosquittoApi* mosquittoApi();
