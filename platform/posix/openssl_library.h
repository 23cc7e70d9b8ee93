#pragma once

// OpenSSL, loaded when TLS is first used: a run over UDP or TCP loads and relocates none of it.

#include <openssl/err.h>
#include <openssl/ocsp.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

namespace korvane::posix {

// clang-format off
#define KORVANE_OPENSSL_FUNCTIONS(X)                                                        \
  X(OPENSSL_init_ssl) X(TLS_client_method)                                                  \
  X(SSL_CTX_new) X(SSL_CTX_free) X(SSL_CTX_ctrl)                                           \
  X(SSL_CTX_set_verify) X(SSL_CTX_set_options)                                              \
  X(SSL_new) X(SSL_free) X(SSL_set_fd) X(SSL_get0_param) X(SSL_ctrl) X(SSL_set_hostflags)   \
  X(SSL_set1_host) X(SSL_connect) X(SSL_get_error) X(SSL_get_verify_result) X(SSL_write)    \
  X(SSL_read) X(SSL_shutdown)                                                               \
  X(X509_VERIFY_PARAM_set1_ip_asc) X(X509_verify_cert_error_string)                         \
  X(ERR_get_error) X(ERR_peek_last_error) X(ERR_clear_error) X(ERR_reason_error_string)    \
  X(SSL_get0_verified_chain) X(SSL_CTX_get_cert_store) X(OPENSSL_sk_num) X(OPENSSL_sk_value) \
  X(d2i_OCSP_RESPONSE) X(OCSP_response_status) X(OCSP_response_get1_basic)                 \
  X(OCSP_basic_verify) X(OCSP_cert_to_id) X(OCSP_resp_find_status) X(OCSP_check_validity)   \
  X(OCSP_CERTID_free) X(OCSP_BASICRESP_free) X(OCSP_RESPONSE_free)                         \
  X(X509_get_default_cert_file_env) X(X509_get_default_cert_file)                           \
  X(X509_STORE_add_lookup) X(X509_LOOKUP_hash_dir) X(X509_LOOKUP_ctrl) X(X509_LOOKUP_meth_new) \
  X(X509_LOOKUP_meth_set_get_by_subject) X(X509_LOOKUP_meth_set_free)                      \
  X(X509_LOOKUP_set_method_data)                                                            \
  X(X509_LOOKUP_get_method_data) X(X509_LOOKUP_get_store) X(X509_load_cert_crl_file)        \
  X(X509_STORE_get0_objects) X(X509_OBJECT_retrieve_by_subject) X(X509_OBJECT_get0_X509)    \
  X(X509_OBJECT_set1_X509) X(BIO_new_file) X(BIO_free) X(PEM_read_bio) X(d2i_X509_NAME)      \
  X(X509_NAME_get0_der) X(X509_NAME_cmp) X(X509_NAME_free) X(d2i_X509) X(X509_free)        \
  X(X509_STORE_add_cert) X(CRYPTO_free) X(SSL_CTX_set_client_cert_cb) X(SSL_set_ex_data)   \
  X(SSL_get_ex_data) X(ERR_peek_error) X(X509_LOOKUP_store) X(X509_LOOKUP_by_subject)       \
  X(X509_get_subject_name)
// clang-format on

/// The OpenSSL 3 functions that the TLS transport calls, by their own names.
struct OpenSslLibrary {
#define KORVANE_OPENSSL_POINTER(name) decltype(&::name) name = nullptr;
  KORVANE_OPENSSL_FUNCTIONS(KORVANE_OPENSSL_POINTER)
#undef KORVANE_OPENSSL_POINTER
  void* handle = nullptr;  // libssl's, for what is looked up only when needed
};

/// Loads the system's libssl.so.3 (and with it libcrypto) at the first call and starts it with
/// the system's configuration file (its TLS policy), without the error texts, which most runs
/// never show, and without the ciphers that TLS does not use; a system without it is a
/// failure that says so.
const OpenSslLibrary& OpenSsl();

/// The text of an OpenSSL error's reason, or null when it has none; the error texts are
/// loaded at the first call.
const char* OpenSslReasonText(const OpenSslLibrary& api, unsigned long error);

}  // namespace korvane::posix
