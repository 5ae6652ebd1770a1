#include "vantor/operations.h"

namespace vantor::operations {

OperationError::~OperationError() = default;

}  // namespace vantor::operations
