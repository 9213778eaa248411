#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/filesystem/path.hpp>

#include "qovra/qovra_export.h"

namespace qovra {

// AES-128-CBC with PKCS #7 padding for model files: an encrypted model is the ciphertext of the
// plain file and nothing else. An object holds one key and one initialisation vector, in memory
// that is wiped when it is freed. Movable, not copyable; a moved-from object holds no key and
// refuses to work.
class QOVRA_API AESCrypt {
 public:
  // The extension, with its dot, that marks an encrypted model file (compared case-sensitively).
  static const char aes_file_ext[];

  // The library's model key and IV, read now from the settings SEGLIB_MODEL_AES_KEY and
  // SEGLIB_MODEL_AES_IV (32 hexadecimal digits each, either case). Throws std::runtime_error when
  // either is missing or malformed, and then logs once per process that encrypted models are off.
  AESCrypt();

  // Key and IV as 32 hexadecimal digits each, either case. Throws std::runtime_error otherwise.
  AESCrypt(std::string_view key_hex, std::string_view iv_hex);

  AESCrypt(AESCrypt&& other) noexcept;
  AESCrypt& operator=(AESCrypt&& other) noexcept;
  AESCrypt(const AESCrypt&) = delete;
  AESCrypt& operator=(const AESCrypt&) = delete;
  ~AESCrypt();

  // Writes the ciphertext of `in` to `out` (created or replaced). `out` is replaced only once the
  // whole ciphertext has been written; on failure it stays as it was.
  void EncryptFile(const boost::filesystem::path& in, const boost::filesystem::path& out) const;

  // The plain bytes. Failures (unreadable file, a length that is not a multiple of 16, padding that
  // does not check) throw std::runtime_error with the cipher library's message; no partial result.
  std::vector<uint8_t> DecryptFileToBuffer(const boost::filesystem::path& in) const;
  std::vector<uint8_t> DecryptBufferToBuffer(const std::vector<uint8_t>& data) const;
  std::vector<uint8_t> DecryptBufferToBuffer(const uint8_t* data, size_t size) const;

  static bool IsAvailable();

  // 16 random bytes as 32 upper-case hexadecimal digits.
  static std::string GenerateRandomHexKeyString();
  static std::string GenerateRandomHexIVString();

 private:
  struct KeyBlock;
  const KeyBlock& Block() const;

  std::unique_ptr<KeyBlock> block_;
};

// The settings that hold the library's model key and initialisation vector.
inline constexpr const char* kModelAESKeySetting = "SEGLIB_MODEL_AES_KEY";
inline constexpr const char* kModelAESIVSetting = "SEGLIB_MODEL_AES_IV";

// Lets the next failing AESCrypt() log again that encrypted models are off (for tests).
void ResetEncryptedModelsOffNotice();

}  // namespace qovra
