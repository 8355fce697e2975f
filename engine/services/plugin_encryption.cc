// The RSA entries of the table are deprecated in OpenSSL 3 but still its
// public interface; the recording service needs exactly them.
#define OPENSSL_SUPPRESS_DEPRECATED 1

#include "engine/services/plugin_encryption.h"

#include <openssl/bio.h>
#include <openssl/conf.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <algorithm>

#include "engine/commons/log.h"
#include "engine/services/plugin_manager.h"

// evp.h keeps these old names as macros; here they are the table's members.
#undef OPENSSL_add_all_algorithms_noconf
#undef EVP_cleanup
#undef EVP_CIPHER_CTX_init

namespace kovra {
namespace rtc {
namespace crypto {

namespace {

using commons::log;
using commons::LOG_ERROR;
using commons::LOG_INFO;

// OpenSSL 3 registers every algorithm when first asked for one.
void shimAddAllAlgorithmsNoconf() {}

// The default configuration file, as the old call with no name loaded it.
void shimConfig(const char* configName) {
  (void)configName;
  // The result is dropped, so a configuration that fails to load does not keep startModule() from
  // enabling the binding. OpenSSL runs this step once per process, so further bindings can call it
  // again at no cost.
  OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG, nullptr);
}

// OpenSSL 3 frees its tables at exit by itself.
void shimCleanup() {}

// A context made by EVP_CIPHER_CTX_new is ready; "init" means reset here.
int shimCipherContextInit(EVP_CIPHER_CTX* context) { return EVP_CIPHER_CTX_reset(context); }

// F is deduced from the table member, so the address takes that member's signature unchecked: a
// name paired with the wrong slot still compiles.
template <typename F>
void bindSymbol(F& slot, const std::function<void*(const char*)>& loader, const char* name) {
  void* address = loader(name);
  // A missing name does not stop the binding. The slot becomes null and the next name is tried, so
  // one run logs every absent symbol; isValid() decides afterwards whether the table will do.
  if (address == nullptr) log(LOG_ERROR, "failed to find symbol '%s'", name);
  slot = reinterpret_cast<F>(address);
}

}  // namespace

// Tests 17 of the 19 entries. OPENSSL_add_all_algorithms_noconf and OPENSSL_config are left out,
// so code that calls those two must check them for null first. The BIO, PEM and RSA entries count
// although the cipher methods below never use them.
bool crypto_func_t::isValid() const {
  return EVP_cleanup && EVP_get_cipherbyname && EVP_get_digestbyname && EVP_BytesToKey &&
         EVP_CIPHER_CTX_new && EVP_CIPHER_CTX_init && EVP_CIPHER_CTX_free && EVP_EncryptInit_ex &&
         EVP_EncryptUpdate && EVP_EncryptFinal_ex && EVP_DecryptInit_ex && EVP_DecryptUpdate &&
         EVP_DecryptFinal_ex && BIO_new_mem_buf && PEM_read_bio_RSA_PUBKEY && RSA_size &&
         RSA_public_encrypt;
}

// Inside this struct a bare name such as EVP_BytesToKey means the member, so the leading :: is
// needed to reach the OpenSSL function. Four entries take shims instead.
crypto_func_t crypto_func_t::linked() {
  crypto_func_t f;
  f.OPENSSL_add_all_algorithms_noconf = &shimAddAllAlgorithmsNoconf;
  f.OPENSSL_config = &shimConfig;
  f.EVP_cleanup = &shimCleanup;
  f.EVP_get_cipherbyname = &::EVP_get_cipherbyname;
  f.EVP_get_digestbyname = &::EVP_get_digestbyname;
  f.EVP_BytesToKey = &::EVP_BytesToKey;
  f.EVP_CIPHER_CTX_new = &::EVP_CIPHER_CTX_new;
  f.EVP_CIPHER_CTX_init = &shimCipherContextInit;
  f.EVP_CIPHER_CTX_free = &::EVP_CIPHER_CTX_free;
  f.EVP_EncryptInit_ex = &::EVP_EncryptInit_ex;
  f.EVP_EncryptUpdate = &::EVP_EncryptUpdate;
  f.EVP_EncryptFinal_ex = &::EVP_EncryptFinal_ex;
  f.EVP_DecryptInit_ex = &::EVP_DecryptInit_ex;
  f.EVP_DecryptUpdate = &::EVP_DecryptUpdate;
  f.EVP_DecryptFinal_ex = &::EVP_DecryptFinal_ex;
  f.BIO_new_mem_buf = &::BIO_new_mem_buf;
  f.PEM_read_bio_RSA_PUBKEY = &::PEM_read_bio_RSA_PUBKEY;
  f.RSA_size = &::RSA_size;
  f.RSA_public_encrypt = &::RSA_public_encrypt;
  return f;
}

// The loader must not be null: it would become an empty std::function, which throws when called.
// initializeLibrary() picks linked() in that case.
crypto_func_t crypto_func_t::resolve(SymbolLoader loader) {
  return resolveWith(loader);
}

// Calls the loader once for each name before returning and keeps no copy of it, so it may capture
// local state.
crypto_func_t crypto_func_t::resolveWith(const std::function<void*(const char*)>& loader) {
  crypto_func_t f;
  bindSymbol(f.OPENSSL_config, loader, "OPENSSL_config");
  bindSymbol(f.OPENSSL_add_all_algorithms_noconf, loader, "OPENSSL_add_all_algorithms_noconf");
  bindSymbol(f.EVP_get_cipherbyname, loader, "EVP_get_cipherbyname");
  bindSymbol(f.EVP_get_digestbyname, loader, "EVP_get_digestbyname");
  bindSymbol(f.EVP_CIPHER_CTX_new, loader, "EVP_CIPHER_CTX_new");
  bindSymbol(f.EVP_CIPHER_CTX_init, loader, "EVP_CIPHER_CTX_init");
  bindSymbol(f.EVP_CIPHER_CTX_free, loader, "EVP_CIPHER_CTX_free");
  bindSymbol(f.EVP_cleanup, loader, "EVP_cleanup");
  bindSymbol(f.EVP_BytesToKey, loader, "EVP_BytesToKey");
  bindSymbol(f.EVP_EncryptInit_ex, loader, "EVP_EncryptInit_ex");
  bindSymbol(f.EVP_EncryptUpdate, loader, "EVP_EncryptUpdate");
  bindSymbol(f.EVP_EncryptFinal_ex, loader, "EVP_EncryptFinal_ex");
  bindSymbol(f.EVP_DecryptInit_ex, loader, "EVP_DecryptInit_ex");
  bindSymbol(f.EVP_DecryptUpdate, loader, "EVP_DecryptUpdate");
  bindSymbol(f.EVP_DecryptFinal_ex, loader, "EVP_DecryptFinal_ex");
  bindSymbol(f.BIO_new_mem_buf, loader, "BIO_new_mem_buf");
  bindSymbol(f.PEM_read_bio_RSA_PUBKEY, loader, "PEM_read_bio_RSA_PUBKEY");
  bindSymbol(f.RSA_size, loader, "RSA_size");
  bindSymbol(f.RSA_public_encrypt, loader, "RSA_public_encrypt");
  return f;
}

}  // namespace crypto

namespace plugin {

using commons::log;
using commons::LOG_ERROR;
using commons::LOG_INFO;

// No library is opened on this route, so library_ stays null and the destructor has nothing to
// close.
PluginEncryption::PluginEncryption(crypto::crypto_func_t::SymbolLoader loader) {
  enabled_ = initializeLibrary(loader) == 0;
}

PluginEncryption::~PluginEncryption() { uninitializeLibrary(); }

PluginEncryption::PluginEncryption(const std::string& path) {
  // With a loader installed the path is not used at all, and the null handle passed below is
  // ignored in favour of the loader's answer.
  if (PluginManager::externalSymbolLoader() != nullptr) {
    functions_ = crypto::crypto_func_t::resolveWith(
        [](const char* name) { return PluginManager::getSymbolAddress(nullptr, name); });
  } else {
    log(LOG_INFO, "loading encryption module: '%s'", path.c_str());
    library_ = PluginManager::loadLibrary(path.c_str());
    // Leaves the table empty and enabled_ false, so generateKeyAndIv() gives null, the buffer
    // calls give 0 and the destructor does nothing.
    if (library_ == nullptr) return;
    void* library = library_;
    functions_ = crypto::crypto_func_t::resolveWith(
        [library](const char* name) { return PluginManager::getSymbolAddress(library, name); });
  }
  // When the check fails the library stays open, though disabled, until the destructor closes it.
  enabled_ = startModule() == 0;
}

int PluginEncryption::initializeLibrary(crypto::crypto_func_t::SymbolLoader loader) {
  functions_ =
      loader != nullptr ? crypto::crypto_func_t::resolve(loader) : crypto::crypto_func_t::linked();
  return startModule();
}

// Both constructors end here once functions_ is filled; the start-up entries run only after the
// table has passed the check.
int PluginEncryption::startModule() {
  if (!functions_.isValid()) {
    log(LOG_ERROR,
        "built-in encryption is not enabled due to failing to find symbols from openssl");
    return -4;
  }
  log(LOG_INFO, "built-in encryption is enabled");
  if (functions_.OPENSSL_add_all_algorithms_noconf) functions_.OPENSSL_add_all_algorithms_noconf();
  if (functions_.OPENSSL_config) functions_.OPENSSL_config(nullptr);
  return 0;
}

// EVP_cleanup may point into the library, so it has to run before the unload. Cipher contexts must
// be destroyed earlier still, since freeing them goes through the same table.
void PluginEncryption::uninitializeLibrary() {
  if (functions_.EVP_cleanup) functions_.EVP_cleanup();
  if (library_ != nullptr) PluginManager::unloadLibrary(library_);
  library_ = nullptr;
}

const EVP_CIPHER* PluginEncryption::generateKeyAndIv(const std::string& cipherName,
                                                     const std::string& password,
                                                     std::vector<uint8_t>& key,
                                                     std::vector<uint8_t>& iv) {
  if (!enabled_) return nullptr;
  const EVP_CIPHER* cipher = functions_.EVP_get_cipherbyname(cipherName.c_str());
  if (cipher == nullptr) {
    log(LOG_ERROR, "cannot find cipher '%s'", cipherName.c_str());
    return nullptr;
  }
  const EVP_MD* digest = functions_.EVP_get_digestbyname("sha1");
  if (digest == nullptr) {
    log(LOG_ERROR, "cannot find digest 'sha1'");
    return nullptr;
  }
  const size_t keyLength = static_cast<size_t>(EVP_CIPHER_get_key_length(cipher));
  const size_t ivLength = static_cast<size_t>(EVP_CIPHER_get_iv_length(cipher));
  // The vectors only grow. With a cipher that takes a 32-byte key, a 40-byte vector keeps its size
  // and only its first 32 bytes are written.
  if (key.size() < keyLength) key.resize(keyLength);
  if (iv.size() < ivLength) iv.resize(ivLength);
  // With no salt and one round the result depends on the password and cipher alone, so both ends
  // derive the same bytes. For aes-128-xts, 32 key bytes and 16 IV bytes make 48: three chained
  // SHA-1 digests of 20 bytes give 60, and the last 12 go unused.
  if (functions_.EVP_BytesToKey(cipher, digest, nullptr,
                                reinterpret_cast<const unsigned char*>(password.data()),
                                static_cast<int>(password.size()), 1, key.data(), iv.data()) <= 0) {
    log(LOG_ERROR, "cannot derive the key of cipher '%s'", cipherName.c_str());
    return nullptr;
  }
  return cipher;
}

// The new context holds no key; the first encryptBuffer() or decryptBuffer() sets it. The caller
// owns the record and gives it back through destroyCipherContext().
EncryptionContext* PluginEncryption::createCipherContext(const EVP_CIPHER* cipher) {
  if (cipher == nullptr || !functions_.EVP_CIPHER_CTX_new) return nullptr;
  EVP_CIPHER_CTX* context = functions_.EVP_CIPHER_CTX_new();
  if (context == nullptr) return nullptr;
  auto* record = new EncryptionContext();
  record->context = context;
  record->cipher = cipher;
  // The length test protects rememberIv(), which copies exactly 16 bytes. aes-256-cbc also has a
  // 16-byte IV but is not XTS, so it keeps the final call and has its IV set for each buffer.
  record->wholeUnits = EVP_CIPHER_get_mode(cipher) == EVP_CIPH_XTS_MODE &&
                       EVP_CIPHER_get_iv_length(cipher) == static_cast<int>(record->iv.size());
  return record;
}

void PluginEncryption::destroyCipherContext(EncryptionContext* context) {
  if (context == nullptr) return;
  if (context->context != nullptr && functions_.EVP_CIPHER_CTX_free)
    functions_.EVP_CIPHER_CTX_free(context->context);
  std::fill(context->key.begin(), context->key.end(), 0);
  delete context;
}

// The key must hold the cipher's full key length and, for XTS, the IV 16 bytes, as both are
// compared and copied here. Changing direction on one context forces a full keying each time, so
// separate contexts for sending and receiving keep the shortcut.
bool PluginEncryption::initialize(EncryptionContext* context, EncryptionContext::Keyed direction,
                                  const uint8_t* key, const uint8_t* iv) {
  const size_t keyLength = static_cast<size_t>(EVP_CIPHER_get_key_length(context->cipher));
  const bool encrypt = direction == EncryptionContext::Keyed::kEncrypt;
  auto init = encrypt ? functions_.EVP_EncryptInit_ex : functions_.EVP_DecryptInit_ex;
  // Sizes are compared first: a new record has an empty key, so 0 against 32 fails and the full
  // initialisation below runs.
  if (context->keyed == direction && context->key.size() == keyLength &&
      std::equal(context->key.begin(), context->key.end(), key)) {
    // Setting the IV goes through the provider's parameter lookup: skip it
    // when the context already holds this one.
    if (context->wholeUnits && context->ivSet &&
        std::equal(context->iv.begin(), context->iv.end(), iv))
      return true;
    // Cleared before the attempt, so a failed init cannot leave an old IV marked as current.
    context->ivSet = false;
    // Null cipher and key keep the existing key schedule; only the IV is set and the chaining
    // starts afresh.
    if (init(context->context, nullptr, nullptr, nullptr, iv) != 1) return false;
    rememberIv(context, iv);
    return true;
  }
  // Forgotten first and recorded only after success, so a failed init makes the next call key the
  // context in full.
  context->keyed = EncryptionContext::Keyed::kNo;
  context->ivSet = false;
  if (init(context->context, context->cipher, nullptr, key, iv) != 1) return false;
  context->key.assign(key, key + keyLength);
  context->keyed = direction;
  rememberIv(context, iv);
  return true;
}

void PluginEncryption::rememberIv(EncryptionContext* context, const uint8_t* iv) {
  // Other modes move their chaining state on with the data, so a remembered IV would no longer
  // describe the context.
  if (!context->wholeUnits) return;
  std::copy(iv, iv + context->iv.size(), context->iv.begin());
  context->ivSet = true;
}

// The output needs room for padding in block modes: 20 bytes under CBC become 32, 16 from the
// update and 16 from the final call. XTS writes as many bytes as it reads.
int PluginEncryption::encryptBuffer(EncryptionContext* context, uint8_t* out, const uint8_t* in,
                                    int length, const uint8_t* key, const uint8_t* iv) {
  if (!enabled_ || context == nullptr) return 0;
  int written = 0;
  int last = 0;
  if (!initialize(context, EncryptionContext::Keyed::kEncrypt, key, iv) ||
      functions_.EVP_EncryptUpdate(context->context, out, &written, in, length) != 1) {
    // After a failure the tweak is not relied on, so the next call sets the IV again even if it is
    // the same.
    context->ivSet = false;
    return 0;
  }
  if (!context->wholeUnits &&
      functions_.EVP_EncryptFinal_ex(context->context, out + written, &last) != 1)
    return 0;
  return written + last;
}

int PluginEncryption::decryptBuffer(EncryptionContext* context, uint8_t* out, const uint8_t* in,
                                    int length, const uint8_t* key, const uint8_t* iv) {
  if (!enabled_ || context == nullptr) return 0;
  int written = 0;
  int last = 0;
  if (!initialize(context, EncryptionContext::Keyed::kDecrypt, key, iv) ||
      functions_.EVP_DecryptUpdate(context->context, out, &written, in, length) != 1) {
    context->ivSet = false;
    return 0;
  }
  // With CBC padding the update holds back the last block until this call checks it: 32 bytes in
  // give 16 here and, for a 20-byte message, 4 more. If the check fails the result is 0 although
  // out already has bytes in it, so callers must go by the return value.
  if (!context->wholeUnits &&
      functions_.EVP_DecryptFinal_ex(context->context, out + written, &last) != 1)
    return 0;
  return written + last;
}

}  // namespace plugin
}  // namespace rtc
}  // namespace kovra
