#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// The one scrambler of the system: request bodies on the command channel and
// stored document files are kept unreadable at a glance with it. Every place
// that scrambles or unscrambles takes its key from here, so client and server
// always agree.
namespace Utils {

// Starting key for every request body sent to the command port.
constexpr quint16 kCommandChannelKey = 0x3A5C;
// Starting key for the document files in storage and for file transfers.
constexpr quint16 kFileKey = 0x6B1D;
// Files and transfers are scrambled in blocks of this size; the key starts
// afresh at each block, counted from the start of the file or transfer.
constexpr int kScrambleBlockSize = 1048576;

// XORs each byte with the low byte of a key stepped after every byte. The key
// sequence depends on the starting key only, so a second call with the same
// key restores the data.
void scrambleBytes(QByteArray& data, quint16 key);
// The same on size bytes at data that stand at position (counted in bytes)
// of a run scrambled from key: a run may be scrambled piece by piece as its
// bytes come.
void scrambleBytes(char* data, qint64 size, quint16 key, qint64 position = 0);

// Writes target as source scrambled (or unscrambled) block by block with the
// file key, whole or not at all: an earlier target stays as it was when the
// new one cannot be written whole. False, after an error line, when a file
// cannot be opened, read or fully written; failure, when given, receives
// what failed on which file, in Russian, and after it the system's reason.
bool scrambleFile(const QString& source, const QString& target, QString* failure = nullptr);

} // namespace Utils
