/*
 * Passes the arguments to DialoghostMain and exits with its answer.
 */
#include "app/Verbs.h"

int main(int argc, char** argv)
{
    return DialoghostMain(argc, argv);
}
