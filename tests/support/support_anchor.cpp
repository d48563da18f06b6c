// Keeps the support library non-empty before any helper exists.
namespace zebnet::testing_support {
int anchor = 0;
}
