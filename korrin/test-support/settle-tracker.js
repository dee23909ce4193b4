'use strict';
// Follows requests and records how each settled: every request must settle
// exactly once, with a value that its check accepts.
module.exports = function settleTracker() {
  const settled = [];
  const wrong = [];
  // Follows `promise`; `check` returns true when the value is right.
  const follow = (label, promise, check) => {
    const index = settled.push(0) - 1;
    return promise.then((value) => {
      settled[index] += 1;
      if (!check(value)) wrong.push(`${label}: ${JSON.stringify(value)}`);
    }, (error) => {
      settled[index] += 1;
      wrong.push(`${label}: rejected with ${error.message}`);
    });
  };
  // The number followed, and how many settled other than exactly once.
  const counts = () => ({
    requests: settled.length,
    unsettled: settled.filter((count) => count !== 1).length,
  });
  return { follow, counts, wrong };
};
