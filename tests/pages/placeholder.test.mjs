import { test } from 'node:test';
test('page tests are wired', () => {});
