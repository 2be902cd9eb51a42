#pragma once
// The tutorial or manual the Help button of a message box opens, chosen by
// the host's product name, and its opening through "/usr/bin/open" with an
// argument vector (no shell sees the path).
#include <string>

// The document's path with its folder placeholder ("{documentation}/...").
std::string helpDocumentFor(const std::string& hostProduct);

// Expands the placeholder and opens the document; false when the path could
// not be expanded or the opener failed.
[[nodiscard]] bool openHelpDocument(const std::string& hostProduct);
