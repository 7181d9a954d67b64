// The sentences enrol asks the user to read: prompts/<locale>.txt, built into the client.
#pragma once

#include <string>
#include <vector>

namespace vorel::client {

// The sentences for a locale, in the order they are read; none for a locale without any.
std::vector<std::string> enrolPrompts(const std::string& locale);

}  // namespace vorel::client
