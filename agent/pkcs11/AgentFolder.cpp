/*
 * The folder comes from orvane::libraryFolder, asked anew on each call.
 */
#include "AgentFolder.h"

#include "orvane/ProgramFolder.h"

std::string agentFolder() { return orvane::libraryFolder(); }
