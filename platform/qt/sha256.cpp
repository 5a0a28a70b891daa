/*
 * Wraps the span in a view, so Qt hashes the bytes in place, and returns the digest's hex text.
 */
#include "platform/qt/sha256.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QCryptographicHash>

namespace zk {

std::string sha256Hex(std::span<const std::uint8_t> bytes) {
  const QByteArrayView view(bytes.data(), static_cast<qsizetype>(bytes.size()));
  return QCryptographicHash::hash(view, QCryptographicHash::Sha256).toHex().toStdString();
}

}  // namespace zk
