#include "common/digest.h"

// Only libcrypto's plain MD5 functions are used. The EVP interface, and even its hex
// helpers (through the error queue), link in the library's whole initialisation and
// provider machinery: every algorithm's tables and some 20,000 relocations that each
// start of the launcher would pay for in the loader.
#define OPENSSL_API_COMPAT 0x10100000L
#include <openssl/md5.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "platform/files.h"

// MD5_Final wipes its context with OPENSSL_cleanse. libcrypto keeps that function in
// the object that probes the processor from a constructor: a dozen CPUID instructions
// at every start of every process, each a trap to the hypervisor on a virtual machine
// (some 35 microseconds in all), for a digest that no start computes. Defined here,
// beside the only callers of MD5_Final, it keeps that object out of a static link.
extern "C" void OPENSSL_cleanse(void* memory, size_t length) { explicit_bzero(memory, length); }

namespace digest {
namespace {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// The value of one hex digit of either case, or -1.
int HexDigitValue(char digit) {
  if (digit >= '0' && digit <= '9') return digit - '0';
  if (digit >= 'a' && digit <= 'f') return digit - 'a' + 10;
  if (digit >= 'A' && digit <= 'F') return digit - 'A' + 10;
  return -1;
}

// Files are digested in pieces so that a large install file never sits in memory whole.
constexpr size_t kFileChunkBytes = 64 * 1024;

}  // namespace

Md5Digest Md5(std::string_view bytes) {
  Md5Digest digest{};
  MD5(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest.data());
  return digest;
}

bool Md5OfFile(const std::string& path, Md5Digest& out) {
  std::unique_ptr<std::FILE, FileCloser> file(platform::OpenRegularFileForReading(path));
  if (!file) return false;
  MD5_CTX context;
  if (MD5_Init(&context) != 1) return false;

  auto buffer = std::make_unique<unsigned char[]>(kFileChunkBytes);
  size_t read = 0;
  while ((read = std::fread(buffer.get(), 1, kFileChunkBytes, file.get())) > 0) {
    if (MD5_Update(&context, buffer.get(), read) != 1) return false;
  }
  if (std::ferror(file.get())) return false;

  Md5Digest digest{};
  if (MD5_Final(digest.data(), &context) != 1) return false;
  out = digest;
  return true;
}

std::string ToHex(std::string_view bytes, HexCase hexCase) {
  const char* digits = hexCase == HexCase::kUpper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (unsigned char byte : bytes) {
    hex.push_back(digits[byte >> 4]);
    hex.push_back(digits[byte & 0x0F]);
  }
  return hex;
}

std::string ToHex(const Md5Digest& digest, HexCase hexCase) {
  return ToHex(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()),
               hexCase);
}

bool FromHex(std::string_view hex, std::string& out) {
  if (hex.size() % 2 != 0) return false;
  std::string bytes;
  bytes.reserve(hex.size() / 2);
  for (size_t index = 0; index < hex.size(); index += 2) {
    const int high = HexDigitValue(hex[index]);
    const int low = HexDigitValue(hex[index + 1]);
    if (high < 0 || low < 0) return false;
    bytes.push_back(static_cast<char>(high << 4 | low));
  }
  out = std::move(bytes);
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
