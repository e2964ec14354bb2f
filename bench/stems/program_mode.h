#pragma once
// The stems benchmark's whole-program mode: the arguments after "--program".
int program_mode(int argc, char** argv);
