# Run before the page build: a clear message instead of npm's when the page's
# packages are not installed.
if(NOT NPM OR NPM MATCHES "NOTFOUND")
  message(FATAL_ERROR "npm was not found: run scripts/bootstrap.sh to install Node.js and the page's packages")
endif()
if(NOT EXISTS "${PAGE_DIR}/node_modules/.package-lock.json")
  message(FATAL_ERROR "${PAGE_DIR}/node_modules is missing: run scripts/bootstrap.sh (it runs npm ci there)")
endif()
