/*
 * Defines the virtual destructor, so a concrete store can be deleted through a SecretStore
 * pointer.
 */
#include "core/SecretStore.h"

namespace murlane {

SecretStore::~SecretStore() = default;

} // namespace murlane
