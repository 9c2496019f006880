/*
 * Hands the program to run, which never returns here.
 */
#include "app/native/run.hpp"

int main() { tarnwick_lib::run(); }
