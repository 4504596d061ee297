// main of the card test programs: each run enters its own PC/SC sandbox.
#include "support/pcsc_sandbox.h"
#include "support/sandboxed_main.h"

int main(int argc, char** argv)
{
    return orvane::test::sandboxedMain(argc, argv, orvane::test::enterPcscNamespaces, "PC/SC sandbox");
}
