// main of test programs that run servers on loopback ports: each run enters
// its own network namespace first.
#include "support/net_namespace.h"
#include "support/sandboxed_main.h"

int main(int argc, char** argv)
{
    return orvane::test::sandboxedMain(argc, argv, orvane::test::enterNetworkNamespace, "network namespace");
}
