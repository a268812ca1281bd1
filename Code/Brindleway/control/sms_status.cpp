/*
 * Maps a gateway SMS status through kSmsStatusCodes, falling back to VQ_ERR_SMS_REQUEST_FAILED for
 * any status it has no entry for.
 */
#include "Brindleway/control/sms_status.h"

#include "Brindleway/control/response_status.h"

namespace brindleway {

int MapSmsStatus(int32_t status) {
  return ReportedCode(kSmsStatusCodes, status).value_or(VQ_ERR_SMS_REQUEST_FAILED);
}

}  // namespace brindleway
