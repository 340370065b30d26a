/*
 * Converts each message once, at construction, so what() only returns stored text.
 */
#include "platform/exceptions.h"

namespace qz {

// Needs message_ declared before utf8_, which converts it.
Exception::Exception(String message) : message_(std::move(message)), utf8_(StringToUtf8(message_)) {}

Exception::Exception(std::string_view utf8Message)
    : message_(Utf8ToString(utf8Message)), utf8_(utf8Message) {}

TQzErrorPlace& Exception::Place() {
  // Exception copies made afterwards share this place.
  if (!place_) place_ = std::make_shared<TQzErrorPlace>();
  return *place_;
}

}  // namespace qz
