// SHA-256 (FIPS 180-4) of a byte string, as lowercase hex: the fingerprint
// by which tests pin a document's bytes without keeping the document.
#ifndef PAGINO_TEST_SHA256_H
#define PAGINO_TEST_SHA256_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace testsupport {

std::string sha256_hex(const std::uint8_t *data, std::size_t n);

}  // namespace testsupport

#endif
