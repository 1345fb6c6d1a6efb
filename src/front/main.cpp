/*
 * Hands the arguments to quirnMain, whose result becomes the exit status.
 */
#include "front/run.h"

int main(int argc, char **argv)
{
    return quirn::quirnMain(argc, argv);
}
