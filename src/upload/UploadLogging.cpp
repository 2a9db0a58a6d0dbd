/*
 * Defines the one logging category that filter rules match as "murlane.upload".
 */
#include "upload/UploadLogging.h"

namespace murlane {

Q_LOGGING_CATEGORY(lcUpload, "murlane.upload")

} // namespace murlane
