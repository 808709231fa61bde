# Every outside library is found here, once, so that packages only name targets.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(OpenSSL REQUIRED COMPONENTS Crypto SSL)
find_package(CURL REQUIRED)
# The updater unpacks its release tarballs.
find_package(LibArchive 3.6 REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n)
find_package(nlohmann_json 3.10 REQUIRED)
find_package(JPEG REQUIRED)
find_package(PNG REQUIRED)
# Flate data of PDF streams, inflated by the bounded stream copy itself.
find_package(ZLIB REQUIRED)
pkg_check_modules(POPPLER_CPP REQUIRED IMPORTED_TARGET poppler-cpp)
# Poppler's own classes (libpoppler-private-dev): the text of a whole
# document through one text device.
pkg_check_modules(POPPLER REQUIRED IMPORTED_TARGET poppler)
pkg_check_modules(TESSERACT REQUIRED IMPORTED_TARGET tesseract lept)
pkg_check_modules(QPDF REQUIRED IMPORTED_TARGET libqpdf)
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
if(VZ_BUILD_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()
if(VZ_BUILD_APP)
  find_package(Qt6 REQUIRED COMPONENTS Core Gui Widgets DBus Network Test)
  # Qt's test library puts the test's source and build folders, as absolute
  # paths, on the compile command of everything that links it. Nothing here
  # finds test data through them, and they kept a clone in another folder
  # from reusing the compile cache for every test that links Qt's.
  get_target_property(vz_qt_test_definitions Qt6::Test INTERFACE_COMPILE_DEFINITIONS)
  list(FILTER vz_qt_test_definitions EXCLUDE REGEX "^QT_TESTCASE_")
  set_target_properties(Qt6::Test PROPERTIES INTERFACE_COMPILE_DEFINITIONS "${vz_qt_test_definitions}")
  find_package(QCoro6 REQUIRED COMPONENTS Core)
endif()
if(VZ_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()
