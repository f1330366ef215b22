// The drop folder of dispatcher registration files, as the installation and
// the test support fill it.
#pragma once
#include <string>

namespace qv {

// Copies a registration file into the user's registration folder (the
// product folder's "xmlreg"), whole or not at all: a dispatcher starting
// meanwhile never reads half of one. False with the reason in *why.
bool DropDispatcherRegistration(const std::string& file, std::string* why);

}  // namespace qv
