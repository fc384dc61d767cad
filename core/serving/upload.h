#ifndef CORVANTELIX_UPLOAD_H
#define CORVANTELIX_UPLOAD_H

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QString>

class FileShareManager;
class MultipleFilePartRequest;
class QFile;
class Session;

// Bytes per part, and the size of the upload's one read buffer.
const int KFileChunks = 50000;

// Sends one shared file from the requested offset to the size it had at the
// start, as many parts as the session takes per "ready to send more"
// notification, and ends the stream with a fixed checksum response that marks
// the end.
class Upload : public QObject
{
    Q_OBJECT

public:
    Upload(Session& aSession, MultipleFilePartRequest* aRequest, FileShareManager& aFileShareManager);
    ~Upload() override;

    void Start();
    QString file() const;

signals:
    void UploadComplete();

public slots:
    void SendDataSlot();

private:
    static constexpr qint64 KMaxMsPerTurn = 2;
    enum TSendResult { ENotSent, ESentMayGoOn, ESentMustWait, ESentLast };
    // True when at least one part went to the session.
    bool SendParts();
    TSendResult SendPart();
    void Abort(const char* aReason);
    void ReleaseFile();

    Session& iSession;
    MultipleFilePartRequest* iRequest;
    FileShareManager& iFileShareManager;
    quint64 iCurrentOffset = 0;
    quint64 iFileSize = 0;
    QFile* iFileHandler = nullptr;
    QByteArray iBuffer;
    QElapsedTimer iSpeedReportTime;
};

#endif
