#pragma once

#include "model/RawValueEnum.h"

namespace murlane {

// State of the webhook delivery of one meeting.
enum class WebhookDeliveryStatus { pending, delivered, failed };

template <> struct RawValueTable<WebhookDeliveryStatus> {
    static constexpr std::array entries{
        std::pair{WebhookDeliveryStatus::pending, "pending"},
        std::pair{WebhookDeliveryStatus::delivered, "delivered"},
        std::pair{WebhookDeliveryStatus::failed, "failed"},
    };
};

} // namespace murlane
