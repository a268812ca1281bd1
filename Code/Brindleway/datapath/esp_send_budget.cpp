/*
 * Sizes an outbound SA's volume limits by its cipher, then decides for each datagram whether it
 * may go and whether the one rekey request is now due.
 */
#include "Brindleway/datapath/esp_send_budget.h"

namespace brindleway {

EspSendBudget EspSendBudget::For(uint32_t blockSize, uint32_t ivLength) {
  EspSendBudget budget;
  if (blockSize <= ESP_SMALL_BLOCK_SIZE && ivLength > 0) {
    budget.rekeyBytes_ = ESP_SMALL_BLOCK_REKEY_BYTES;
    budget.maxBytes_ = ESP_SMALL_BLOCK_MAX_BYTES;
  }
  return budget;
}

EspSendBudget::Verdict EspSendBudget::Take(uint32_t lastSequence, uint64_t bytes) {
  Verdict verdict;
  // The check compares against maxBytes_ - bytes_ instead of adding, so it cannot overflow; bytes_
  // only grows while it stays at or below maxBytes_.
  verdict.send = lastSequence != ESP_LAST_SEQUENCE && bytes <= maxBytes_ - bytes_;
  if (verdict.send) bytes_ += bytes;
  // A refused datagram asks too, should the marks have been passed in one
  // step.
  const bool due = !verdict.send || lastSequence + 1 >= ESP_REKEY_SEQUENCE || bytes_ >= rekeyBytes_;
  if (due && !rekeyRequested_) {
    rekeyRequested_ = true;
    verdict.requestRekey = true;
  }
  return verdict;
}

}  // namespace brindleway
