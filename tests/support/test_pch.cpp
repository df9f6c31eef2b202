// The program that compiles the test programs' shared precompiled header
// (KR_TEST_PCH, cmake/helpers.cmake); it is built for that alone.
