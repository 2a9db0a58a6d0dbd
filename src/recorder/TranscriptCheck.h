#pragma once

#include <QString>

#include <exception>

namespace murlane {

// Whether a transcript may go into the meeting. One the call does not store
// passes as it is, whatever went wrong; one it stores must exist: a failed
// transcription or an empty transcript throws MurlaneError with the
// explanation the user reads (no speech, a rejected AssemblyAI key, or any
// other failure), each saying that the recording was kept for a retry.
QString validatedTranscript(const QString& transcript, bool required, std::exception_ptr error = nullptr);

} // namespace murlane
