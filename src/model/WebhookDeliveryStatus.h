/*
 * Maps the webhook delivery states to their stored names; a MeetingRecord without the key has no
 * state at all, which is not the same as pending.
 */
#pragma once

#include "model/Enumerations.h"
#include "model/RawValueEnum.h"

namespace murlane {

// WebhookDeliveryStatus itself is declared in model/Enumerations.h.

template <> struct RawValueTable<WebhookDeliveryStatus> {
    static constexpr std::array entries{
        std::pair{WebhookDeliveryStatus::pending, "pending"},
        std::pair{WebhookDeliveryStatus::delivered, "delivered"},
        std::pair{WebhookDeliveryStatus::failed, "failed"},
    };
};

} // namespace murlane
