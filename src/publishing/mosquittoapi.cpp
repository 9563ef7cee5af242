/*
 * Fills a table of function pointers by looking up libmosquitto's functions by name at run time,
 * so callers reach the library through the table and must check for nullptr first.
 */
#include "publishing/mosquittoapi.h"

#include "base/runtimelibrary.h"

const MosquittoApi* mosquittoApi() {
  return runtimeLibrary<MosquittoApi>(
      "libmosquitto.so.1", [](RuntimeSymbols& lib, MosquittoApi& api) {
        // The compiler cannot match these strings to the members' types, which come from
        // mosquitto.h: a name paired with the wrong member would still build and then be called
        // with the wrong signature.
        lib.take(api.connect, "mosquitto_connect");
        lib.take(api.connect_callback_set, "mosquitto_connect_callback_set");
        lib.take(api.destroy, "mosquitto_destroy");
        lib.take(api.disconnect, "mosquitto_disconnect");
        lib.take(api.int_option, "mosquitto_int_option");
        lib.take(api.lib_init, "mosquitto_lib_init");
        lib.take(api.loop, "mosquitto_loop");
        lib.take(api.message_callback_set, "mosquitto_message_callback_set");
        lib.take(api.new_, "mosquitto_new");
        lib.take(api.publish, "mosquitto_publish");
        lib.take(api.publish_callback_set, "mosquitto_publish_callback_set");
        lib.take(api.socket, "mosquitto_socket");
        lib.take(api.strerror, "mosquitto_strerror");
        lib.take(api.subscribe, "mosquitto_subscribe");
        lib.take(api.tls_set, "mosquitto_tls_set");
        lib.take(api.username_pw_set, "mosquitto_username_pw_set");
        lib.take(api.validate_utf8, "mosquitto_validate_utf8");
        lib.take(api.want_write, "mosquitto_want_write");
        lib.take(api.will_set, "mosquitto_will_set");
      });
}
