#include "platform/windows/window_texts.h"

#include "support/product.h"

namespace plat {

namespace {

// The product texts name the e-mail and the phone in one text, separated by a comma.
std::array<std::u16string, 2> splitContacts() {
  const std::u16string contacts = orvela::kSupportContacts;
  const size_t comma = contacts.find(u", ");
  if (comma == std::u16string::npos) return {contacts, u""};
  return {contacts.substr(0, comma), contacts.substr(comma + 2)};
}

}  // namespace

std::array<std::u16string, 2> supportContactLines() {
  const std::array<std::u16string, 2> contacts = splitContacts();
  return {u"Поддержка: " + contacts[0], contacts[1]};
}

std::u16string publisherFooterLine() {
  const std::array<std::u16string, 2> contacts = splitContacts();
  const std::u16string& reach = contacts[1].empty() ? contacts[0] : contacts[1];
  return std::u16string(orvela::kPublisherName) + u" · " + reach;
}

}  // namespace plat
