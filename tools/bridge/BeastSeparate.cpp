// Boost.Asio's and Boost.Beast's compiled parts, once (tessor_beast): every
// other file that includes them is built with BOOST_ASIO_SEPARATE_COMPILATION
// and BOOST_BEAST_SEPARATE_COMPILATION and only declares these functions,
// which keeps the bridge, its tests and its benchmark cheap to build.
#include <boost/asio/impl/src.hpp>
#include <boost/beast/src.hpp>
