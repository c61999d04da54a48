import '../styles/index.css';
import { render } from 'preact';
import { windowLabel } from './lib/bridge';
import { applyInstalledFonts } from './lib/fonts';
import { isQuickAddPage } from './lib/quickAdd';
import { App } from './ui/App';
import { QuickAddWindow } from './ui/QuickAddWindow';

const root = document.getElementById('root');
// Both windows load this page; the quick-add window gets its own surface.
if (root) render(isQuickAddPage(windowLabel(), location.pathname) ? <QuickAddWindow /> : <App />, root);
// After the first render, whose start questions are then already on their way;
// before the first layout, which then looks up only the installed fonts.
applyInstalledFonts();
