// The commands of zerod25od-e2e, each with its --help text. A command reads its arguments
// (argv[1] is its name), does its work and answers the exit status; failures throw CToolError.
#pragma once

extern const char kKeygenUsage[];
extern const char kParamsUsage[];
extern const char kEncryptUsage[];
extern const char kDecryptUsage[];
extern const char kBenchUsage[];
extern const char kVectorsUsage[];

int Keygen(int argc, char** argv);
int Params(int argc, char** argv);
int Encrypt(int argc, char** argv);
int Decrypt(int argc, char** argv);
int Bench(int argc, char** argv);
int Vectors(int argc, char** argv);
