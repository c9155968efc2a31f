#include "mqtt/mqtt_tls.h"

#include <mosquitto.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "base/log.h"
#include "base/notice.h"
#include "base/paths.h"
#include "config/input_file.h"
#include "config/tls_mode.h"

namespace dravink {

namespace {

constexpr const char *msg_cafile_invalid = "[mqtt] cafile is invalid.";
constexpr const char *msg_cert_invalid = "[mqtt] local_cert is invalid.";
constexpr const char *msg_key_invalid = "[mqtt] local_key is invalid.";
constexpr const char *msg_missing_ca = "[mqtt] mosquitto_tls_set : missing CA.";

void plan_server_check(const cfg_info &cfg, tls_plan &plan) {
    if (!cfg_given(cfg.mqtt_cafile)) {
        plan.messages.push_back(msg_cafile_invalid);
        // Returning with call_set still false, while wanted is already true, is what makes
        // mqtt_tls_setup report a block.
        return;
    }
    plan.call_set = true;
    plan.cafile = cfg.mqtt_cafile->c_str();
}

void plan_mutual(const cfg_info &cfg, tls_plan &plan) {
    const bool ca = cfg_given(cfg.mqtt_cafile);
    const bool cert = cfg_given(cfg.mqtt_localcert);
    const bool key = cfg_given(cfg.mqtt_localkey);
    if (cert && key) {
        plan.call_set = true;
        plan.certfile = cfg.mqtt_localcert->c_str();
        plan.keyfile = cfg.mqtt_localkey->c_str();
        if (ca) {
            plan.cafile = cfg.mqtt_cafile->c_str();
        } else {
            // The router's bundle still verifies the broker; a client
            // certificate alone never stands in for checking the peer.
            plan.messages.push_back(msg_missing_ca);
            plan.cafile = paths::system_ca_bundle;
            plan.log_set_error = true;
        }
        return;
    }
    // Reached when the certificate or the key is missing. Each missing setting gets its own line,
    // so with none given three are logged, and call_set stays false.
    if (!ca) plan.messages.push_back(msg_cafile_invalid);
    if (!cert) plan.messages.push_back(msg_cert_invalid);
    if (!key) plan.messages.push_back(msg_key_invalid);
}

// The value as written, or the number the record holds when nothing else was
// written (a record filled in by a program, not read from a file).
void plan_unknown(const cfg_info &cfg, tls_plan &plan) {
    plan.wanted = true;
    std::string value =
        cfg.mqtt_ssltls_unknown ? *cfg.mqtt_ssltls_unknown : std::to_string(cfg.mqtt_ssltls);
    // The line names the value, not a megabyte of it.
    constexpr std::size_t shown = 64;
    if (value.size() > shown) value = value.substr(0, shown) + "...";
    plan.notice = "[mqtt] mqtt_ssltls=" + value + " is not a known TLS setting (" +
                  TLS_MODES_KNOWN + "): the client never connects";
}

}  // namespace

tls_plan tls_plan_for(const cfg_info &cfg) {
    tls_plan plan;
    if (cfg.mqtt_ssltls_unknown || !tls_mode_known(cfg.mqtt_ssltls)) {
        plan_unknown(cfg, plan);
    } else if (cfg.mqtt_ssltls == 1) {
        plan.wanted = true;
        plan_server_check(cfg, plan);
    } else if (cfg.mqtt_ssltls == 2) {
        plan.wanted = true;
        plan_mutual(cfg, plan);
    }
    return plan;
}

}  // namespace dravink

namespace {

// Names a file the library will be given when it cannot be read: the
// library would refuse it without a word of which file or why.
void check_file(const char *what, const char *path) {
    if (!path) return;
    input_status st;
    if (std::FILE *f = input_open(path, &st)) {
        std::fclose(f);
        return;
    }
    // Only the size limit of the daemon's own inputs does not apply here.
    if (st.problem == input_problem::too_large) return;
    log_notice("[mqtt] " + std::string(what) + " " + path + " " + input_describe(st) +
                   ": TLS is not set up and the client never connects",
               dravink::log_level::error);
}

}  // namespace

int mqtt_tls_setup(mosquitto *mosq, const cfg_info &cfg) {
    const dravink::tls_plan plan = dravink::tls_plan_for(cfg);
    // Each line but the fallback to the system bundle says that TLS is not set up.
    for (const char *line : plan.messages)
        DLOG_AT(
            line == dravink::msg_missing_ca ? dravink::log_level::warn : dravink::log_level::error,
            "%s", line);
    if (!plan.notice.empty()) log_notice(plan.notice, dravink::log_level::error);
    if (!plan.wanted) return 0;
    if (!plan.call_set) return 1;
    check_file(plan.log_set_error ? "the system CA bundle" : "mqtt_cafile", plan.cafile);
    check_file("mqtt_localcert", plan.certfile);
    check_file("mqtt_localkey", plan.keyfile);
    const int rc =
        mosquitto_tls_set(mosq, plan.cafile, nullptr, plan.certfile, plan.keyfile, nullptr);
    if (rc == MOSQ_ERR_SUCCESS) return 0;
    if (plan.log_set_error) DLOG_ERROR("[mqtt] mosquitto_tls_set : error.");
    return 1;
}

void mqtt_tls_library_error(mosquitto *mosq, const char *text) noexcept {
    if (!text) return;
    DLOG_ERROR("[mqtt] TLS: %s", text);
    // The first of OpenSSL's lines of one failure; the state it describes
    // is still the library's until the failure is handled.
    if (std::strncmp(text, "OpenSSL Error[0]", 16) != 0 || !mosq) return;
    SSL *ssl = static_cast<SSL *>(mosquitto_ssl_get(mosq));
    if (!ssl) return;
    const long verdict = SSL_get_verify_result(ssl);
    if (verdict == X509_V_OK) return;
    DLOG_ERROR("[mqtt] TLS: the broker's certificate is not trusted: %s",
               X509_verify_cert_error_string(verdict));
}
