import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';

import './ui/tokens.css';
import './ui/components.css';
import './ui/base.css';
import { AppErrorBoundary, OuterBoundary } from './app/observability/ErrorBoundary';
import { startPage } from './app/observability/pageStart';
import { Root } from './app/Root';
import { markSoftwareRendering } from './app/softwareRendering';

startPage();
markSoftwareRendering();
const rootElement = document.getElementById('root');
if (!rootElement) throw new Error('Root element not found');
createRoot(rootElement).render(
  <StrictMode>
    <OuterBoundary>
      <AppErrorBoundary>
        <Root />
      </AppErrorBoundary>
    </OuterBoundary>
  </StrictMode>,
);
