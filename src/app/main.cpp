#include "app/application.hpp"

int main(int argc, char** argv) { return qp::app::run(argc, argv); }
