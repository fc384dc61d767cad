#ifndef CORVANTELIX_DOWNLOADSTATEBUFFER_H
#define CORVANTELIX_DOWNLOADSTATEBUFFER_H

#include "download/downloadstate.h"
#include "protocol/buffer.h"

// The saved download list being read: a buffer that knows the format version
// of the list, which decides the form of each record.
class DownloadStateBuffer : public Buffer
{
public:
    DownloadStateBuffer() = default;

    quint16 iVersion = 0;
};

// One record as a nested buffer: remote path, download folder, state.
Buffer& operator<<(Buffer& aBuffer, const DownloadState& aState);
// Versions 0 and 1 hold two bare strings and no state; version 2 one nested
// record, whose bytes after the state are skipped.
DownloadStateBuffer& operator>>(DownloadStateBuffer& aBuffer, DownloadState& aState);

#endif
