// Filling the placeholders {name} of a message template.
#pragma once

#include <initializer_list>
#include <string>
#include <utility>

namespace tavo::messages {

// text with every "{name}" of fields replaced by its value; other text,
// unknown names included, stays as it is.
std::string fill(const char* text, std::initializer_list<std::pair<const char*, std::string>> fields);

// A number as the message reads it: the shortest of %g's forms.
std::string number(double value);

}  // namespace tavo::messages
