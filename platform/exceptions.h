#pragma once
// The base exception class and the platform's own descendants.
#include <exception>
#include <memory>
#include <string>

#include "platform/errorplace.h"
#include "platform/ustring.h"

namespace qz {

class Exception : public std::exception {
public:
  explicit Exception(String message);
  explicit Exception(std::string_view utf8Message);
  const String& Message() const noexcept { return message_; }
  const char* what() const noexcept override { return utf8_.c_str(); }

  // Where the error arose, nullptr when nobody said. The report sets it on the exception it raises
  // again (see TQzErrorPlace); the message is never changed for it.
  const TQzErrorPlace* ErrorPlace() const noexcept { return place_.get(); }
  // The place to fill in, created empty the first time.
  TQzErrorPlace& Place();

private:
  String message_;
  std::string utf8_;
  std::shared_ptr<TQzErrorPlace> place_;
};

#define QZ_DECLARE_EXCEPTION(Name, Base) \
  class Name : public Base {             \
  public:                                \
    using Base::Base;                    \
  };

// Malformed numbers, impossible dates, bad conversions between value types.
QZ_DECLARE_EXCEPTION(EConvertError, Exception)
// A value read as a type it cannot be (a field read as a type it does not convert to).
QZ_DECLARE_EXCEPTION(EInvalidCast, Exception)
// Stream failures: reading past the end, a file that cannot be opened or written.
QZ_DECLARE_EXCEPTION(EStreamError, Exception)
QZ_DECLARE_EXCEPTION(EReadError, EStreamError)
QZ_DECLARE_EXCEPTION(EWriteError, EStreamError)
QZ_DECLARE_EXCEPTION(EFOpenError, EStreamError)
QZ_DECLARE_EXCEPTION(EFCreateError, EStreamError)
// Index out of range in a list.
QZ_DECLARE_EXCEPTION(EListError, Exception)
// Floating point errors (division by zero, invalid operation).
QZ_DECLARE_EXCEPTION(EMathError, Exception)

}  // namespace qz
