// The crypto binding of packet encryption and the recording service: a
// table of 19 libcrypto functions, resolved through the process-wide symbol
// loader when one is installed, else from a crypto module's library, or
// (for contexts without a plug-in manager) filled from the OpenSSL this
// engine links. Three of the names
// no longer exist in OpenSSL 3; the table holds shims with their documented
// meaning there (nothing to load, nothing to clean up, reset a context), so a
// valid table always enciphers. Key and IV come from EVP_BytesToKey.
#pragma once

#include <openssl/types.h>

// OpenSSL 3 keeps three of the old names as macros; the table's members of
// those names must not be rewritten by them.
#undef OPENSSL_add_all_algorithms_noconf
#undef EVP_cleanup
#undef EVP_CIPHER_CTX_init

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kovra {
namespace rtc {
namespace crypto {

struct crypto_func_t {
  using SymbolLoader = void* (*)(const char* symbol);

  // In table order.
  void (*OPENSSL_add_all_algorithms_noconf)() = nullptr;
  void (*OPENSSL_config)(const char* configName) = nullptr;
  void (*EVP_cleanup)() = nullptr;
  const EVP_CIPHER* (*EVP_get_cipherbyname)(const char* name) = nullptr;
  const EVP_MD* (*EVP_get_digestbyname)(const char* name) = nullptr;
  int (*EVP_BytesToKey)(const EVP_CIPHER* type, const EVP_MD* md, const unsigned char* salt,
                        const unsigned char* data, int datal, int count, unsigned char* key,
                        unsigned char* iv) = nullptr;
  EVP_CIPHER_CTX* (*EVP_CIPHER_CTX_new)() = nullptr;
  int (*EVP_CIPHER_CTX_init)(EVP_CIPHER_CTX* context) = nullptr;
  void (*EVP_CIPHER_CTX_free)(EVP_CIPHER_CTX* context) = nullptr;
  int (*EVP_EncryptInit_ex)(EVP_CIPHER_CTX* context, const EVP_CIPHER* type, ENGINE* impl,
                            const unsigned char* key, const unsigned char* iv) = nullptr;
  int (*EVP_EncryptUpdate)(EVP_CIPHER_CTX* context, unsigned char* out, int* outl,
                           const unsigned char* in, int inl) = nullptr;
  int (*EVP_EncryptFinal_ex)(EVP_CIPHER_CTX* context, unsigned char* out, int* outl) = nullptr;
  int (*EVP_DecryptInit_ex)(EVP_CIPHER_CTX* context, const EVP_CIPHER* type, ENGINE* impl,
                            const unsigned char* key, const unsigned char* iv) = nullptr;
  int (*EVP_DecryptUpdate)(EVP_CIPHER_CTX* context, unsigned char* out, int* outl,
                           const unsigned char* in, int inl) = nullptr;
  int (*EVP_DecryptFinal_ex)(EVP_CIPHER_CTX* context, unsigned char* out, int* outl) = nullptr;
  BIO* (*BIO_new_mem_buf)(const void* buf, int len) = nullptr;
  RSA* (*PEM_read_bio_RSA_PUBKEY)(BIO* bio, RSA** rsa, pem_password_cb* cb, void* u) = nullptr;
  int (*RSA_size)(const RSA* rsa) = nullptr;
  int (*RSA_public_encrypt)(int flen, const unsigned char* from, unsigned char* to, RSA* rsa,
                            int padding) = nullptr;

  // Entries 2 to 18 are present (the first two are optional).
  bool isValid() const;
  // The table of the linked OpenSSL, with the shims.
  static crypto_func_t linked();
  // Each name through the loader; every name it does not know is logged
  // and left empty.
  static crypto_func_t resolve(SymbolLoader loader);
  static crypto_func_t resolveWith(const std::function<void*(const char*)>& lookup);
};

}  // namespace crypto

namespace plugin {

// An EVP cipher context and the cipher it was made for. The key schedule is
// kept between packets: a context keyed for one direction with one key is
// initialised again with the IV alone, which gives the same bytes as a full
// initialisation at a fraction of the cost.
struct EncryptionContext {
  EVP_CIPHER_CTX* context = nullptr;
  const EVP_CIPHER* cipher = nullptr;
  enum class Keyed { kNo, kEncrypt, kDecrypt };
  Keyed keyed = Keyed::kNo;
  std::vector<uint8_t> key;
  // XTS takes every update as one whole data unit with the tweak set at
  // init and leaves that tweak as it was: the same IV need not be set again
  // before each packet, and the final call adds nothing.
  bool wholeUnits = false;
  bool ivSet = false;
  std::array<uint8_t, 16> iv{};
};

class PluginEncryption {
 public:
  // Null loader: the linked OpenSSL.
  explicit PluginEncryption(crypto::crypto_func_t::SymbolLoader loader = nullptr);
  // The crypto module at that path: with the plug-in manager's external
  // symbol loader installed its names come from the loader and no library
  // is opened; else the library is opened and its names are looked up in
  // it. Closes the library it opened when destroyed.
  explicit PluginEncryption(const std::string& path);
  ~PluginEncryption();
  PluginEncryption(const PluginEncryption&) = delete;
  PluginEncryption& operator=(const PluginEncryption&) = delete;

  bool enabled() const { return enabled_; }
  // The library opened for the binding; null when none was.
  void* library() const { return library_; }
  const crypto::crypto_func_t& functions() const { return functions_; }

  // The cipher of that name with key and IV derived from the password
  // (SHA-1, no salt, one round); key and IV grow to the cipher's lengths.
  // Null (logged) when the cipher or the digest is unknown.
  const EVP_CIPHER* generateKeyAndIv(const std::string& cipherName, const std::string& password,
                                     std::vector<uint8_t>& key, std::vector<uint8_t>& iv);
  EncryptionContext* createCipherContext(const EVP_CIPHER* cipher);
  void destroyCipherContext(EncryptionContext* context);
  // Whole-buffer encipher / decipher with a fresh init (same key and IV);
  // the bytes written, or 0 when any step fails.
  int encryptBuffer(EncryptionContext* context, uint8_t* out, const uint8_t* in, int length,
                    const uint8_t* key, const uint8_t* iv);
  int decryptBuffer(EncryptionContext* context, uint8_t* out, const uint8_t* in, int length,
                    const uint8_t* key, const uint8_t* iv);

 private:
  int initializeLibrary(crypto::crypto_func_t::SymbolLoader loader);
  // Checks the table and starts the module (0), or logs why not (-4).
  int startModule();
  static void rememberIv(EncryptionContext* context, const uint8_t* iv);
  // Keys the context for the direction, or sets only the IV when it holds
  // that key for that direction already (nothing when it holds that IV too
  // and the mode keeps it).
  bool initialize(EncryptionContext* context, EncryptionContext::Keyed direction,
                  const uint8_t* key, const uint8_t* iv);
  void uninitializeLibrary();

  bool enabled_ = false;
  void* library_ = nullptr;
  crypto::crypto_func_t functions_;
};

}  // namespace plugin
}  // namespace rtc
}  // namespace kovra
