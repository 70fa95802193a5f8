// The GUI's commands about groups and people that wait for the service's
// answer: creating a group, changing one (members, admins, subject,
// leaving) and reading the details of a group or a contact.
#pragma once

// GCREATE name members: creates a group with the comma-separated members.
void cmd_gcreate(int argc, const char* const* argv);
// GSET group action [argument]: leave, subject, add, remove, promote, demote.
void cmd_gset(int argc, const char* const* argv);
// INFO jid: a group's members, subject and description, or a contact's
// number.
void cmd_info(int argc, const char* const* argv);
