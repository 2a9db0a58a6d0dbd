#include "cloud/library/MeetingFileCoder.h"

#include "core/UuidText.h"
#include "model/JsonCoding.h"

#include <QJsonDocument>
#include <QJsonParseError>

namespace murlane {

QByteArray MeetingFileCoder::encode(const QJsonObject& object) {
    // QJsonObject keeps its keys sorted, so the indented form is the sorted one.
    return QJsonDocument(object).toJson(QJsonDocument::Indented);
}

QByteArray MeetingFileCoder::encode(const MeetingRecord& record) {
    return encode(record.toJson());
}

QByteArray MeetingFileCoder::encode(const MeetingPayload& payload) {
    return encode(payload.toJson());
}

std::optional<MeetingRecord>
MeetingFileCoder::decodeMeetingFile(const QByteArray& bytes, StorageMode currentMode, bool* textReplaced) {
    if (textReplaced)
        *textReplaced = false;
    QJsonParseError parseError;
    QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error == QJsonParseError::IllegalUTF8String) {
        // Only a file that fails for this reason pays for the second pass: the
        // decoder puts U+FFFD in place of each undecodable sequence (a lone
        // Latin-1 byte, an overlong form, an encoded surrogate), and the rest
        // of the meeting reads as written.
        document = QJsonDocument::fromJson(QString::fromUtf8(bytes).toUtf8(), &parseError);
        if (parseError.error == QJsonParseError::NoError && textReplaced)
            *textReplaced = true;
    }
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    try {
        return MeetingRecord::fromJson(object);
    } catch (const JsonDecodeError&) {
    }
    try {
        return recordFromPayload(MeetingPayload::fromJson(object), currentMode);
    } catch (const JsonDecodeError&) {
    }
    return std::nullopt;
}

MeetingRecord MeetingFileCoder::recordFromPayload(const MeetingPayload& payload, StorageMode mode) {
    MeetingRecord record;
    record.id = payload.id;
    record.startedAt = payload.startedAt;
    record.endedAt = payload.endedAt;
    record.durationSeconds = payload.durationSeconds;
    record.callApp = payload.callApp;
    record.callTitle = payload.callTitle;
    record.insights = payload.insights;
    if (!payload.transcript.isEmpty())
        record.transcript = payload.transcript;
    record.hasScreenRecording = false;
    record.hasAudioRecording = false;
    record.storageMode = mode;
    record.preferences.keepScreenRecording = true;
    record.preferences.keepAudioRecording = true;
    record.preferences.storeTranscriptInCloud = true;
    record.preferences.sendToWebhook = false;
    record.saveStatus = MeetingSaveStatus::saved;
    record.saveStage = MeetingSaveStage::complete;
    record.createdAt = payload.endedAt;
    record.updatedAt = payload.endedAt;
    return record;
}

std::optional<QString> MeetingFileCoder::meetingFileName(const QUuid& id) {
    if (id.isNull())
        return std::nullopt;
    return lowerCaseUuidText(id) + QStringLiteral(".json");
}

} // namespace murlane
