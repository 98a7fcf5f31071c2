// Texts that name the product and its publisher. A distributor changes them here, in one
// place; the description, the device test and the about window take them from here.
#pragma once

namespace orvela {

// The driver's version: GetVersion, the load log line, the description, the device test
// and the package name all use this one constant.
inline constexpr char16_t kDriverVersion[] = u"1.2.1.0";

// The name of the class the host creates and of the extension it registers.
inline constexpr char16_t kClassName[] = u"OrvelaSmartPOS";

// The publisher as the driver names it to the host and the cashier. Placeholders until a
// distributor puts in its own details.
inline constexpr char16_t kPublisherTradeName[] = u"Orvela";
inline constexpr char16_t kPublisherName[] = u"ТОО «Orvela Payments»";
inline constexpr char16_t kPublisherTaxNumber[] = u"БИН 000000000000";
inline constexpr char16_t kSupportContacts[] = u"support@orvela.example, +7 700 000 00 00";
// The publisher's line at the end of a successful connection test.
inline constexpr char16_t kPublisherPhoneLine[] = u"ТОО «Orvela Payments», тел. +7 700 000 00 00";
// The terminal operator's short support number, named when the terminal fails inside.
inline constexpr char16_t kTerminalSupportPhone[] = u"7000";

}  // namespace orvela
