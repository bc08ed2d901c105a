#include "scrambler.h"

#include "logging.h"

#include <QFile>
#include <QSaveFile>

#include <cstring>

namespace {

// The key read as a signed 16-bit value, stepped as
// (k << 1) | (k >> 1 with the sign bit copied in), low 16 bits kept.
inline quint16 nextKey(quint16 k)
{
    return quint16((k << 1) | (k >> 1) | (k & 0x8000));
}

// Every key settles within 31 steps on a value the step keeps (0xFFFF, or 0
// for the key 0), so past its first bytes a run is XORed with one byte
// throughout: that part goes several machine words at a time.
inline bool settled(quint16 k)
{
    return nextKey(k) == k;
}

// Two machine words, XORed in one instruction where the processor has
// 16-byte vectors.
typedef quint64 Block __attribute__((vector_size(16)));

// Writes all of data. A write cut short (the disk filled up midway) sets no
// error, and its file would say "Unknown error": the next write of the rest
// fails with the system's reason.
bool writeAll(QFileDevice& file, const QByteArray& data)
{
    qint64 done = 0;
    while (done < data.size()) {
        const qint64 written = file.write(data.constData() + done, data.size() - done);
        if (written <= 0)
            return false;
        done += written;
    }
    return true;
}

} // namespace

namespace Utils {

void scrambleBytes(QByteArray& data, quint16 key)
{
    if (data.isEmpty())
        return;
    // data() detaches a shared array.
    scrambleBytes(data.data(), data.size(), key);
}

void scrambleBytes(char* data, qint64 size, quint16 key, qint64 position)
{
    for (; position > 0 && !settled(key); --position)
        key = nextKey(key);
    qint64 at = 0;
    for (; at < size && !settled(key); ++at) {
        data[at] = char(data[at] ^ char(key & 0xFF));
        key = nextKey(key);
    }
    const quint8 mask = quint8(key & 0xFF);
    if (mask == 0)
        return;
    const quint64 wordMask = 0x0101010101010101ull * mask;
    // Four 16-byte vectors a step (plain SSE2 on x86-64, NEON on ARM) go
    // about three times as fast as single words: the XOR would otherwise
    // cost more than a copy of the chunk it is applied to.
    const Block blockMask = {wordMask, wordMask};
    for (; at + 4 * qint64(sizeof(Block)) <= size; at += 4 * sizeof(Block)) {
        Block a, b, c, d;
        memcpy(&a, data + at, sizeof a);
        memcpy(&b, data + at + sizeof a, sizeof b);
        memcpy(&c, data + at + 2 * sizeof a, sizeof c);
        memcpy(&d, data + at + 3 * sizeof a, sizeof d);
        a ^= blockMask;
        b ^= blockMask;
        c ^= blockMask;
        d ^= blockMask;
        memcpy(data + at, &a, sizeof a);
        memcpy(data + at + sizeof a, &b, sizeof b);
        memcpy(data + at + 2 * sizeof a, &c, sizeof c);
        memcpy(data + at + 3 * sizeof a, &d, sizeof d);
    }
    for (; at + qint64(sizeof wordMask) <= size; at += sizeof wordMask) {
        quint64 word;
        memcpy(&word, data + at, sizeof word);
        word ^= wordMask;
        memcpy(data + at, &word, sizeof word);
    }
    for (; at < size; ++at)
        data[at] = char(data[at] ^ char(mask));
}

bool scrambleFile(const QString& source, const QString& target, QString* failure)
{
    // The log keeps its English line; the administrator reads the failure in
    // a box, in Russian, the system's own words after it.
    const auto fail = [failure](const char* what, const QString& shownWhat, const QString& path,
                                const QFileDevice& file) {
        LOG_ERR << FS_ERR
                << qPrintable(QStringLiteral("%1 %2: %3").arg(QLatin1String(what), path, file.errorString()));
        if (failure)
            *failure = QStringLiteral("%1 %2: %3").arg(shownWhat, path, file.errorString());
        return false;
    };
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return fail("cannot open", QStringLiteral("не удалось открыть"), source, in);
    // Written under a temporary name and renamed only when whole: a copy cut
    // short (a full disk) would otherwise lie under the copy's name. The
    // temporary file goes when out does. Unbuffered, so that every write
    // reaches the system here, where a short one is followed up, and none
    // is left for the commit.
    QSaveFile out(target);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return fail("cannot open", QStringLiteral("не удалось открыть"), target, out);
    const auto cannotWrite = [&] {
        return fail("cannot write", QStringLiteral("не удалось записать"), target, out);
    };
    while (!in.atEnd()) {
        QByteArray block = in.read(kScrambleBlockSize);
        if (block.isEmpty()) {
            if (in.error() == QFileDevice::NoError)
                break; // the file shrank while we read it
            return fail("cannot read", QStringLiteral("не удалось прочитать"), source, in);
        }
        scrambleBytes(block, kFileKey);
        if (!writeAll(out, block))
            return cannotWrite();
    }
    if (!out.commit())
        return cannotWrite();
    return true;
}

} // namespace Utils
