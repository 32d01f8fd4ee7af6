#include "program/entry.h"

int main(int argc, char* argv[]) { return norvane::runTokenServer(argc, argv); }
