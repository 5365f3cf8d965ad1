/*
 * Builds wrapped errors: the wrapper's message already holds the cause's text, and the cause stays
 * reachable for Find.
 */
#include "platform/error.h"

namespace senlo {

Error::Error(std::string message, Error cause)
    : message_(std::move(message)), cause_(std::make_shared<const Error>(std::move(cause))) {}

Error Wrap(std::string_view context, Error cause) {
  std::string message(context);
  message += ": ";
  message += cause.Message();
  return Error(std::move(message), std::move(cause));
}

}  // namespace senlo
