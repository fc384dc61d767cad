/*
 * Writes a download as one nested buffer and reads it back, in the layout chosen by iVersion,
 * which the caller has to set before the first record is read.
 */
#include "download/downloadstatebuffer.h"

#include <memory>

Buffer& operator<<(Buffer& aBuffer, const DownloadState& aState)
{
    Buffer record;
    record.AppendString(aState.Path());
    record.AppendString(aState.DownloadPath());
    record.AppendUInt16(quint16(aState.State()));
    aBuffer.AppendBuffer(record);
    return aBuffer;
}

DownloadStateBuffer& operator>>(DownloadStateBuffer& aBuffer, DownloadState& aState)
{
    // The older layout has no state to read, so iState keeps the value the caller's object came
    // with.
    if (aBuffer.iVersion < 2) {
        aState.iPath = aBuffer.ReadString();
        aState.iDownloadPath = aBuffer.ReadString();
        return aBuffer;
    }
    // Fields are read in the order they were appended; the nested buffer is freed on return.
    std::unique_ptr<Buffer> record(aBuffer.ReadBuffer());
    aState.iPath = record->ReadString();
    aState.iDownloadPath = record->ReadString();
    const quint16 state = record->ReadUInt16();
    // Anything but paused or complete comes back active.
    if (state == DownloadState::EPausedDownloadState)
        aState.iState = DownloadState::EPausedDownloadState;
    else if (state == DownloadState::ECompletedDownloadState)
        aState.iState = DownloadState::ECompletedDownloadState;
    else
        aState.iState = DownloadState::EActiveDownloadState;
    return aBuffer;
}
