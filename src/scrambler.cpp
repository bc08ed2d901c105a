#include "scrambler.h"

#include "logging.h"

#include <QFile>

namespace {

// The key read as a signed 16-bit value, stepped as
// (k << 1) | (k >> 1 with the sign bit copied in), low 16 bits kept.
inline quint16 nextKey(quint16 k)
{
    return quint16((k << 1) | (k >> 1) | (k & 0x8000));
}

} // namespace

namespace Utils {

void scrambleBytes(QByteArray& data, quint16 key)
{
    if (data.isEmpty())
        return;
    char* bytes = data.data(); // detaches a shared array
    const int size = data.size();
    for (int i = 0; i < size; ++i) {
        bytes[i] = char(bytes[i] ^ char(key & 0xFF));
        key = nextKey(key);
    }
}

bool scrambleFile(const QString& source, const QString& target)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly)) {
        LOG_ERR << FS_ERR << "cannot open " << source;
        return false;
    }
    QFile out(target);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        LOG_ERR << FS_ERR << "cannot open " << target;
        return false;
    }
    while (!in.atEnd()) {
        QByteArray block = in.read(kScrambleBlockSize);
        if (block.isEmpty()) {
            if (in.error() == QFileDevice::NoError)
                break; // the file shrank while we read it
            LOG_ERR << FS_ERR << "cannot read " << source;
            return false;
        }
        scrambleBytes(block, kFileKey);
        if (out.write(block) != block.size()) {
            LOG_ERR << FS_ERR << "cannot write " << target;
            return false;
        }
    }
    // Buffered bytes reach the disk here; a full disk shows up only now.
    if (!out.flush()) {
        LOG_ERR << FS_ERR << "cannot write " << target;
        return false;
    }
    return true;
}

} // namespace Utils
