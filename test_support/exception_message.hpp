#pragma once

// What a call throws, as a string that a test compares with the message
// it expects.

#include <exception>
#include <string>
#include <typeinfo>

// The message of the Expected exception that call() throws; "another
// exception: " and its message for any other, "no exception" when it
// returns.
template <class Expected, class Call>
std::string messageOf(const Call& call) {
  try {
    call();
  } catch (const Expected& error) {
    return error.what();
  } catch (const std::exception& error) {
    return std::string("another exception: ") + error.what();
  }
  return "no exception";
}
