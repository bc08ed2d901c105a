#pragma once

#include <QString>

// The file an upload left in the server's temporary folder, held by the
// command that ends the upload. The command alone decides what becomes of
// it: whatever it does not keep (a refusal, a failed write, a request that
// makes no file of it) is removed when the holder goes, so no upload stays
// behind unowned.
class UploadedFile
{
public:
    explicit UploadedFile(const QString& path);
    ~UploadedFile();

    const QString& path() const { return m_path; }

    // The file has been put in place or handed on: it is not removed.
    void keep() { m_kept = true; }

private:
    UploadedFile(const UploadedFile&) = delete;
    UploadedFile& operator=(const UploadedFile&) = delete;

    const QString m_path;
    bool m_kept = false;
};
