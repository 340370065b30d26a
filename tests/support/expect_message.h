#pragma once
// Runs a call that must fail with exception class E and gives its message.
#include <gtest/gtest.h>

#include <typeinfo>

#include "platform/exceptions.h"

namespace qz::test {

template <class E, class F>
String MessageOf(F&& call) {
  try {
    call();
  } catch (const E& e) {
    return e.Message();
  } catch (const std::exception& e) {
    ADD_FAILURE() << "unexpected exception " << typeid(e).name() << ": " << e.what();
    return u"<other exception>";
  }
  ADD_FAILURE() << "no exception raised";
  return u"<no exception>";
}

}  // namespace qz::test
