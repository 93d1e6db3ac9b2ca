#include "common/digest.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>

namespace digest {
namespace {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

struct DigestContextFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

struct OpenSslFree {
  void operator()(void* memory) const { OPENSSL_free(memory); }
};

// Files are digested in pieces so that a large install file never sits in memory whole.
constexpr size_t kFileChunkBytes = 64 * 1024;

}  // namespace

Md5Digest Md5(std::string_view bytes) {
  Md5Digest digest{};
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_md5(), nullptr);
  return digest;
}

bool Md5OfFile(const std::string& path, Md5Digest& out) {
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) return false;
  std::unique_ptr<EVP_MD_CTX, DigestContextFree> context(EVP_MD_CTX_new());
  if (!context || EVP_DigestInit_ex(context.get(), EVP_md5(), nullptr) != 1) return false;

  auto buffer = std::make_unique<unsigned char[]>(kFileChunkBytes);
  size_t read = 0;
  while ((read = std::fread(buffer.get(), 1, kFileChunkBytes, file.get())) > 0) {
    if (EVP_DigestUpdate(context.get(), buffer.get(), read) != 1) return false;
  }
  if (std::ferror(file.get())) return false;

  Md5Digest digest{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context.get(), digest.data(), &length) != 1) return false;
  out = digest;
  return true;
}

std::string ToHex(std::string_view bytes, HexCase hexCase) {
  if (bytes.empty()) return std::string();
  // Two digits per byte plus the terminator; no separator between bytes.
  std::string hex(bytes.size() * 2 + 1, '\0');
  size_t written = 0;
  if (OPENSSL_buf2hexstr_ex(hex.data(), hex.size(), &written,
                            reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                            '\0') != 1) {
    return std::string();
  }
  hex.resize(bytes.size() * 2);
  if (hexCase == HexCase::kLower) {
    std::transform(hex.begin(), hex.end(), hex.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  }
  return hex;
}

std::string ToHex(const Md5Digest& digest, HexCase hexCase) {
  return ToHex(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()),
               hexCase);
}

bool FromHex(std::string_view hex, std::string& out) {
  if (hex.size() % 2 != 0) return false;
  if (hex.empty()) {
    out.clear();
    return true;
  }
  // libcrypto's reader also accepts ':' separators; the launcher's hex never has them.
  if (hex.find(':') != std::string_view::npos) return false;
  std::string text(hex);
  long length = 0;
  std::unique_ptr<unsigned char, OpenSslFree> bytes(OPENSSL_hexstr2buf(text.c_str(), &length));
  if (!bytes) return false;
  out.assign(reinterpret_cast<const char*>(bytes.get()), static_cast<size_t>(length));
  return true;
}

std::string Md5Hex(std::string_view bytes, HexCase hexCase) { return ToHex(Md5(bytes), hexCase); }

bool Md5FileHex(const std::string& path, HexCase hexCase, std::string& out) {
  Md5Digest digest{};
  if (!Md5OfFile(path, digest)) return false;
  out = ToHex(digest, hexCase);
  return true;
}

}  // namespace digest
